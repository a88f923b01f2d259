#include "tests/support/TemporaryFolder.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace rondel::test {

TemporaryFolder::TemporaryFolder(const std::string& stem)
{
    const std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) != nullptr)
        m_path = name.data();
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ignored);
}

} // namespace rondel::test
