#include "hooks/delegates.h"

namespace JSScript {

void reset_delegate_registries() {}

}  // namespace JSScript
