#pragma once
// TemporaryFolder: a folder of the test's own below the system's temporary folder, removed with
// everything in it when the object goes.
//
// Threads: the test thread.

#include <filesystem>
#include <string>

namespace rondel::test {

class TemporaryFolder {
  public:
    explicit TemporaryFolder(const std::string& stem);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

} // namespace rondel::test
