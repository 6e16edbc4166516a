// SPDX-License-Identifier: Apache-2.0
// Anchors the precompiled GoogleTest header that every test suite reuses.
