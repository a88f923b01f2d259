// The program whose JACK server goes away under it: it runs on, its MIDI status field (and, once,
// its log) says the server went away, and it ends normally. On jackd the server is a jackd of the
// test's own, stopped; on PipeWire a daemon of the test's own, stopped and started again, as a
// desktop restarts it (PipeWire's JACK tells a client of it only through the plain shutdown
// callback). The program does not reconnect: it says to start it again.

#include "tests/e2e/PrivateJackServer.h"
#include "tests/e2e/PrivatePipeWire.h"
#include "tests/e2e/ProgramTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace rondel::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* GoneNotice = "MIDI: JACK server gone - restart Rondel";

// waitForLog: true once the program's output holds text, within timeout.
bool waitForLog(RondelProcess& program, const std::string& text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (program.log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline || !program.running())
            return program.log().find(text) != std::string::npos;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class ServerLossE2ETest : public ProgramTest {};

TEST_F(ServerLossE2ETest, TheProgramSaysItsServerWentAwayRunsOnAndEndsNormally)
{
    const bool pipeWire = onPipeWireJack();
    std::unique_ptr<PrivateJackServer> jackd;
    std::unique_ptr<PrivatePipeWire> daemon;
    std::vector<std::string> arguments{"--midi", "jack"};
    std::vector<std::string> environment;
    if (pipeWire) {
        daemon = std::make_unique<PrivatePipeWire>();
        ASSERT_TRUE(daemon->running()) << "the test's own PipeWire daemon did not start";
        environment = daemon->environment();
    } else {
        jackd = std::make_unique<PrivateJackServer>(uniqueJackName("rondel-loss"));
        ASSERT_TRUE(jackd->running()) << "the test's own JACK server did not start";
        arguments.insert(arguments.end(), {"--jack-server", jackd->name()});
    }
    auto program = startProgramWith(arguments, environment);
    ASSERT_TRUE(program);
    ASSERT_TRUE(waitForLog(*program, "MIDI system: JACK", 5s))
        << "the program did not take the test's own server; its output:\n"
        << program->log();

    if (pipeWire)
        daemon->stop();
    else
        jackd->stop();
    EXPECT_TRUE(waitForLog(*program, GoneNotice, 5s))
        << "the program did not say its server went away; it " << program->exitDescription() << "; its output:\n"
        << program->log();
    if (pipeWire) {
        ASSERT_TRUE(daemon->start()) << "the test's own PipeWire daemon did not start again";
    }
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(program->running()) << "the program " << program->exitDescription() << "; its output:\n"
                                    << program->log();
    endProgram(*program, Ending::Terminate);
    EXPECT_FALSE(settingsFile().read().empty()) << "no settings were saved at the end";
}

} // namespace
} // namespace rondel::e2e
