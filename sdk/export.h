#pragma once
// Symbols of the host library that mods import. The host library itself is compiled with
// OSTREL_BUILDING_HOST, so on Windows the same declarations export what mods import.
#if defined(_WIN32)
#if defined(OSTREL_BUILDING_HOST)
#define OSTREL_HOST_API __declspec(dllexport)
#else
#define OSTREL_HOST_API __declspec(dllimport)
#endif
#else
#define OSTREL_HOST_API __attribute__((visibility("default")))
#endif
