// SPDX-License-Identifier: Apache-2.0
// The recognition service vxs-recognize uses when no --server is given: the
// reference service started inside the program on 127.0.0.1 and a free port,
// with a throw-away certificate authority whose certificate the library is
// told to trust (the CA bundle global parameter) and its own token endpoint
// (the token URL global parameter).
//
// Threading: start() and the destructor from the main thread. Lock order:
// none of its own.
#ifndef VXS_TOOLS_VXS_RECOGNIZE_LOCAL_SERVICE_H
#define VXS_TOOLS_VXS_RECOGNIZE_LOCAL_SERVICE_H

#include <memory>
#include <string>

namespace vxs {
namespace refservice {
class RefService;
}
}  // namespace vxs
namespace vxs_test {
class TempDir;
}

namespace vxs_recognize {

class LocalService {
  public:
    LocalService();
    ~LocalService();
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    // False with a reason when the service or its CA cannot be set up.
    bool start(std::string* error);

    std::string url() const { return m_url; }
    std::string apiKey() const { return m_api_key; }
    std::string secretKey() const { return m_secret_key; }

  private:
    std::unique_ptr<vxs_test::TempDir> m_dir;
    std::string m_ca_path;
    std::string m_token_url;  // the library keeps the pointer it is given
    std::unique_ptr<vxs::refservice::RefService> m_service;
    std::string m_url;
    std::string m_api_key;
    std::string m_secret_key;
};

}  // namespace vxs_recognize

#endif  // VXS_TOOLS_VXS_RECOGNIZE_LOCAL_SERVICE_H
