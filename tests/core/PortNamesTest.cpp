// The names of the ports we register to reach other programs' ports: made from the device's name
// alone, so a patchbay's saved connections hold from run to run, within the system's length limit.

#include "platform/PortNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rondel::platform {
namespace {

TEST(PortNamesTest, ThePortThatReachesADeviceIsNamedAfterItTheSameInEveryRun)
{
    struct Case {
        const char* what;
        std::string device;
        std::size_t limit;
        std::string expected; // empty: only the checks below the table
    };
    const std::string longName(300, 'x');
    const std::vector<Case> cases = {
        {"a plain name is kept, colon and blanks included", "synth:midi in", 200, "to synth:midi in"},
        {"a UTF-8 name is kept", "Gerät:Eingang ü", 200, "to Gerät:Eingang ü"},
        {"a control character is replaced and marked by a hash", std::string("a	b"), 200, ""},
        {"a long name is cut and marked by a hash", longName, 60, ""},
        {"a cut never splits a UTF-8 character", "to" + std::string(40, 'y') + "ééééééééé", 55, ""},
    };
    for (const Case& c : cases) {
        const std::string name = portNameFor("to ", c.device, c.limit);
        EXPECT_EQ(name, portNameFor("to ", c.device, c.limit)) << c.what << ": not the same twice";
        EXPECT_LE(name.size(), c.limit) << c.what << ": " << name;
        if (!c.expected.empty()) {
            EXPECT_EQ(name, c.expected) << c.what;
            continue;
        }
        EXPECT_EQ(name.find('\t'), std::string::npos) << c.what << ": " << name;
        ASSERT_GE(name.size(), 9U) << c.what << ": " << name;
        EXPECT_EQ(name[name.size() - 9], '~') << c.what << ": no hash at the end of " << name;
        // A valid UTF-8 text: no sequence is cut before the hash.
        std::size_t i = 0;
        while (i < name.size()) {
            const auto lead = static_cast<unsigned char>(name[i]);
            const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
            ASSERT_NE(length, 0U) << c.what << ": a stray continuation byte at " << i << " of " << name;
            ASSERT_LE(i + length, name.size()) << c.what << ": a cut character at the end of " << name;
            i += length;
        }
    }
    // Two long names that differ only past the cut still get ports of their own.
    EXPECT_NE(portNameFor("from ", longName + "1", 60), portNameFor("from ", longName + "2", 60));
}

} // namespace
} // namespace rondel::platform
