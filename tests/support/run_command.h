#pragma once
// A program run to its end, as a user runs the runner from a terminal: run_command and has, from
// child_process.h.
#include "child_process.h"
