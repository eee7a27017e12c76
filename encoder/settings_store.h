// The per-user settings store: named, typed values grouped under key paths,
// kept in a text file in the user's configuration directory
// ($XDG_CONFIG_HOME/zbhevc/settings.txt, else ~/.config/zbhevc/settings.txt).
// ZBHEVC_SETTINGS_FILE points at another file (tests use it). A missing file,
// key or value reads as absent.
//
// File format, one value per line under its key:
//   [SoftWare\Morvane\TimingBench\Settings]
//   Enable=dword:1
//   DumpFilePath=sz:/tmp/timing.txt
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zbhevc {

std::string settings_store_path();
bool settings_read_dword(const char* key, const char* name, uint32_t* value);
// Copies at most capacity - 1 bytes and always terminates the buffer.
bool settings_read_string(const char* key, const char* name, char* buffer, size_t capacity);
// Creates the file and the key when missing; returns false when the file
// cannot be written. Updates from the threads of a process and from other
// processes are serialised, and each replaces the whole file at once.
bool settings_write_dword(const char* key, const char* name, uint32_t value);

}  // namespace zbhevc
