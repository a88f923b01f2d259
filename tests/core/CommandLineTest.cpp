// The command line: what each option sets, what ends the program at once and with which status,
// and where the words go.

#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace rondel {
namespace {

// unique_ptr calls this only for a non-null stream; closing a tmpfile stream also deletes its
// file.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string contents(std::FILE* file)
{
    // The stream was just written to, and C requires a reposition before reading from it; this
    // also goes back to the first byte.
    std::rewind(file);
    std::string text;
    char buffer[512];
    // Ends when fread returns 0; a short last block is appended by its count, as the buffer has no
    // terminator.
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file))
        text.append(buffer, n);
    return text;
}

// What one parse left behind. An empty status means the program goes on to start, which differs
// from a status of 0, where it ends successfully.
struct Parsed {
    std::optional<int> status;
    StartOptions options;
    std::string out;
    std::string err;
};

// Runs the parser as main would, with temporary files in place of the standard streams, so each
// test can check which stream the words went to.
Parsed parse(std::vector<std::string> arguments)
{
    // The program name goes in before any pointer is taken, since inserting moves the strings and
    // would leave argv dangling.
    arguments.insert(arguments.begin(), "rondel");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    // argv ends with a null pointer as in main, and the argument count passed below leaves it out.
    argv.push_back(nullptr);
    File out(std::tmpfile());
    File err(std::tmpfile());
    Parsed run;
    run.status = CommandLine::parse(static_cast<int>(arguments.size()), argv.data(), run.options, out.get(), err.get());
    run.out = contents(out.get());
    run.err = contents(err.get());
    return run;
}

TEST(CommandLineTest, NoArgumentsStartsWithTheDefaults)
{
    const Parsed run = parse({});
    EXPECT_FALSE(run.status);
    EXPECT_EQ(run.options.midi, platform::MidiSystemChoice::Automatic);
    EXPECT_EQ(run.options.jackServer, "");
    EXPECT_EQ(run.options.settingsFile, "");
    EXPECT_EQ(run.options.loopsFolder, "");
    EXPECT_FALSE(run.options.printStatus);
    EXPECT_FALSE(run.options.fresh);
    EXPECT_EQ(run.out + run.err, "");
}

TEST(CommandLineTest, HelpAndVersionWriteToStandardOutputAndEndWithZero)
{
    const Parsed version = parse({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "Rondel 0.1.3\n");
    EXPECT_EQ(version.err, "");

    const Parsed help = parse({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option :
         {"--midi", "--jack-server", "--settings", "--loops", "--fresh", "--print-status", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << "the usage does not mention " << option;
    EXPECT_EQ(help.err, "");
}

TEST(CommandLineTest, OptionsSetWhatTheyName)
{
    struct Case {
        std::vector<std::string> arguments;
        platform::MidiSystemChoice midi;
    };
    for (const Case& c : {Case{{"--midi", "alsa"}, platform::MidiSystemChoice::Alsa},
                          Case{{"--midi=jack"}, platform::MidiSystemChoice::Jack},
                          Case{{"--midi", "none"}, platform::MidiSystemChoice::None}}) {
        const Parsed run = parse(c.arguments);
        EXPECT_FALSE(run.status) << c.arguments[0] << ": " << run.err;
        EXPECT_EQ(run.options.midi, c.midi) << c.arguments[0];
    }
    const Parsed run = parse({"--jack-server", "stage", "--settings", "/tmp/rig two.ini", "--loops", "set-loops",
                              "--print-status", "--fresh"});
    EXPECT_FALSE(run.status) << run.err;
    EXPECT_TRUE(run.options.printStatus);
    EXPECT_TRUE(run.options.fresh);
    EXPECT_EQ(run.options.jackServer, "stage");
    EXPECT_EQ(run.options.settingsFile, "/tmp/rig two.ini");
    EXPECT_EQ(run.options.loopsFolder, "set-loops");
}

TEST(CommandLineTest, AnythingElsePrintsTheComplaintAndTheUsageAndEndsWithTwo)
{
    // In order: an unknown long option, an unknown short one, a stray word, a missing value, two
    // values that --midi does not accept (names are case-sensitive), and empty values after an
    // equals sign.
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},        {"-x"},          {"stray"},    {"--midi"}, {"--midi", "coreaudio"}, {"--midi", "ALSA"},
        {"--jack-server="}, {"--settings="}, {"--loops="},
    };
    for (const std::vector<std::string>& arguments : bad) {
        const Parsed run = parse(arguments);
        // An empty status would fail here as well, so a bad argument can't pass by letting the
        // program start.
        EXPECT_EQ(run.status, CommandLine::UsageError) << arguments[0];
        EXPECT_NE(run.err.find("Usage:"), std::string::npos) << arguments[0] << " printed no usage: " << run.err;
        EXPECT_NE(run.err.find("Rondel: "), std::string::npos) << arguments[0] << " printed no complaint";
        EXPECT_EQ(run.out, "") << arguments[0];
    }
}

} // namespace
} // namespace rondel
