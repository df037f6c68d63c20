#pragma once
// The host's signature scanner: finds byte patterns in the game executable's code.
//
// Pattern syntax: hexadecimal bytes separated by blanks ("48 8B 05"), "??" (or "?") for any one
// byte. A scan of ScanTarget::MainExe (value 0) covers the executable segments of the main program
// as the loader mapped them (not the libraries loaded into the process).
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sdk/export.h"

enum class ScanTarget : std::int32_t {
  MainExe = 0,
};

struct SignatureContainer;

struct SignatureData {
  std::string signature;
  std::int32_t custom_data = 0;
};

struct SignatureContainer {
  std::vector<SignatureData> signatures;
  // Called for each match of any of the signatures, in address order; returning true stops the
  // scan of this container. match_address and index_into_signatures say which match it is.
  std::function<bool(SignatureContainer& self)> on_match;
  // Called once when the scan of this container is over, matched or not.
  std::function<void(SignatureContainer& self)> on_scan_finished;
  std::uint8_t* match_address = nullptr;
  std::size_t index_into_signatures = 0;
  bool did_succeed = false;
};

class OSTREL_HOST_API SinglePassScanner {
 public:
  // Scans every target's code for each of its containers; returns when the scan is over. Throws
  // std::invalid_argument, before anything is scanned, when a pattern is malformed (empty, or a
  // token that is not two hexadecimal digits or a wildcard), and std::runtime_error when the code
  // cannot be read.
  static void start_scan(std::unordered_map<ScanTarget, std::vector<SignatureContainer>>& requests);
};
