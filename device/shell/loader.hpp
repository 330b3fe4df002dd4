// SPDX-License-Identifier: Apache-2.0
// The library of handlers, opened at start and resolved by the names of the command table.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

#include "device/shell/grammar.hpp"

namespace ldapsh {

using Handler = u32 (*)(void*);

class Library {
 public:
  // Opens the library; throws LoadError with one clear line when it cannot.
  explicit Library(const std::string& path);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const std::string& path() const { return path_; }
  // The object the dynamic loader opened for it: its SONAME (empty when it has none) and its
  // file, links resolved.
  const std::string& soname() const { return soname_; }
  const std::string& file() const { return file_; }
  // nullptr when the library lacks the export.
  Handler handler(std::string_view name) const;
  FilterCheck filter_check() const { return filter_check_; }

 private:
  void* so_ = nullptr;
  std::string path_;
  std::string soname_, file_;
  std::map<std::string, Handler, std::less<>> handlers_;
  FilterCheck filter_check_ = nullptr;
};

struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The library built beside the executable: ../lib/libldapcmd.so from the executable's directory.
std::string default_library_path();

}  // namespace ldapsh
