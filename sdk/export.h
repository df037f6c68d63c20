#pragma once
// Symbols of the host library that mods import.
#if defined(_WIN32)
#define OSTREL_HOST_API __declspec(dllimport)
#else
#define OSTREL_HOST_API __attribute__((visibility("default")))
#endif
