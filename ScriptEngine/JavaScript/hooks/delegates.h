#pragma once
// Script callbacks bound to multicast delegates. Their registries are process-wide.

namespace JSScript {

// Forgets every delegate binding and its script values (the engine is stopping).
void reset_delegate_registries();

}  // namespace JSScript
