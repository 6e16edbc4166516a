#include "interface/module_registration.h"

namespace vxs {

// The recognition session registers itself here once it is linked into the
// library; until then an "ASRCore" instance gets the loader's answer.
void register_modules() {}

}  // namespace vxs
