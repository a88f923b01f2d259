// The program under a session manager. A scripted NSM manager (nsm_manager.py, Python with liblo)
// runs in a network namespace of its own that has only its loopback, so no OSC ever reaches
// another network: it starts the program, answers its announce, opens a session, saves, shows and
// hides its window and ends it as a manager does; two programs in two sessions keep their files
// apart; an open that cannot be made is refused; a manager that goes away leaves the program
// running. And an NSM_URL that is no address, or one where nobody answers, starts the program as
// without a manager.

#include "tests/e2e/ProgramTest.h"

#include <cstdio>
#include <string>

namespace rondel::e2e {
namespace {

using namespace std::chrono_literals;

class SessionE2ETest : public ProgramTest {
  protected:
    // runManager: the scripted manager's scenario; its exit status and what it printed.
    int runManager(const std::string& scenario, std::string& output)
    {
        const std::string command = "unshare -n sh -c 'ip link set lo up && exec /usr/bin/python3 " RONDEL_E2E_DIR
                                    "/nsm_manager.py " +
                                    scenario + " \"" + home().string() + "\" \"" RONDEL_EXECUTABLE "\"' 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe)
            return -1;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        return WEXITSTATUS(::pclose(pipe));
    }
};

TEST_F(SessionE2ETest, TwoProgramsInTwoSessionsAnswerOpenSaveShowHideAndEndCleanly)
{
    std::string output;
    EXPECT_EQ(runManager("session", output), 0) << output;
    std::printf("%s", output.c_str());
}

TEST_F(SessionE2ETest, AnOpenThatCannotBeMadeIsRefusedAndTheProgramEnds)
{
    std::string output;
    EXPECT_EQ(runManager("bad-path", output), 0) << output;
}

TEST_F(SessionE2ETest, AManagerThatGoesAwayLeavesTheProgramRunning)
{
    std::string output;
    EXPECT_EQ(runManager("vanish", output), 0) << output;
}

TEST_F(SessionE2ETest, AnNsmUrlThatIsNoAddressOrAnswersNothingStartsWithoutAManager)
{
    // Port 9 (discard) on loopback: nobody answers there.
    for (const std::string url : {"not a url", "osc.tcp://127.0.0.1:9/", "osc.udp://127.0.0.1:9/"}) {
        SCOPED_TRACE(url);
        RondelProcess program(home(), {"--midi", "jack"}, {"NSM_URL=" + url});
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.waitForWindow(StartTimeout)) << program.log();
        EXPECT_NE(program.log().find("running without a session manager"), std::string::npos) << program.log();
        endProgram(program, Ending::Terminate);
    }
}

} // namespace
} // namespace rondel::e2e
