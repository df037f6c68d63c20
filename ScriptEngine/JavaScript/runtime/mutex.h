#pragma once
// The plug-in's locks: the annotated mutexes of platform/mutex.h (which says how to use them and
// what the thread-safety check makes of them), under the plug-in's own namespace.
#include "platform/mutex.h"

namespace JSScript {

using platform::Mutex;
using platform::MutexLock;
using platform::RecursiveMutex;

}  // namespace JSScript
