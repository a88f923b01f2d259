#pragma once
// SettingsFile: the program's settings file (.Rondel in its home folder, the toolkit's file-backed
// store) written before a start and read back after a close, through the toolkit's own file store
// class, so that keys are escaped and parsed exactly as the program does.
//
// Threads: the test thread.

#include <filesystem>
#include <map>
#include <string>

namespace rondel::e2e {

// Settings: full key ("GUI/CTRL/0/BeatCount") to value as stored text ("1" for true).
using Settings = std::map<std::string, std::string>;

class SettingsFile {
  public:
    // The settings of a program whose home folder is home.
    explicit SettingsFile(const std::filesystem::path& home);

    const std::filesystem::path& path() const { return m_path; }
    bool exists() const { return std::filesystem::exists(m_path); }
    // write: replaces the file by one holding exactly settings.
    bool write(const Settings& settings) const;
    // read: every key of the file with its value; empty when there is no file.
    Settings read() const;

  private:
    std::filesystem::path m_path;
};

// missingOrChanged: the keys of expected whose value in actual is absent or different, each with
// both values, one per line; empty when every key is there unchanged.
std::string missingOrChanged(const Settings& expected, const Settings& actual);

} // namespace rondel::e2e
