#pragma once
// Whether the test runs under Wine. Wine's WinHTTP differs from Windows' in ways some network tests
// must allow for; each such test says how (and the README lists the differences).
namespace testsupport {

#if defined(_WIN32)
namespace windows {
bool under_wine();  // in windows_support.cpp
}
inline bool under_wine() { return windows::under_wine(); }
#else
inline bool under_wine() { return false; }
#endif

}  // namespace testsupport
