// SPDX-License-Identifier: Apache-2.0
#include "service_fixture.h"

namespace refclient {

// Returns early with a null service when no CA could be made, which callers catch with
// ASSERT_TRUE(service.service); a failed start adds a GoogleTest failure and also leaves the
// service null.
ServiceUnderTest start_service(vxs::refservice::ServiceOptions options) {
    ServiceUnderTest started;
    started.ca = vxs_test::TestCa::create("refservice test CA");
    if (!started.ca) return started;
    vxs_test::KeyAndCertificate identity = started.ca->issue_loopback_certificate();
    started.ca_pem = started.ca->cert_pem();
    options.cert_pem = identity.cert_pem();
    options.key_pem = identity.key_pem();
    // Port 0 lets the system pick a free port, so several services in one program never collide;
    // base_url() reports the port actually bound.
    if (options.listen.empty()) options.listen = {{"127.0.0.1", 0}};
    started.service = std::make_unique<vxs::refservice::RefService>(options);
    std::string error;
    if (!started.service->start(&error)) {
        ADD_FAILURE() << "service did not start: " << error;
        started.service.reset();
    }
    return started;
}

vxs::refservice::ServiceOptions whole_utterance_options() {
    vxs::refservice::ServiceOptions options;
    options.final_pass_budget_ms = 600000;
    return options;
}

ServiceUnderTest& shared_service() {
    // A function-local static, so it starts on the first call only and lives until the program
    // exits.
    static ServiceUnderTest shared = start_service(whole_utterance_options());
    return shared;
}

}  // namespace refclient
