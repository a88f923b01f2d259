#include "mapping/ControllerQuery.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace rondel {
namespace {

using Fault = ControllerQuery::Fault;
constexpr int Any = ControllerQuery::AnyChannel;

struct QueryCase {
    const char* text;
    std::optional<ControllerQuery> query;
    Fault fault;
};

std::ostream& operator<<(std::ostream& out, const QueryCase& c)
{
    return out << '"' << c.text << '"';
}

const std::vector<QueryCase> queryCases{
    {"74", ControllerQuery{Any, 74}, Fault::None},
    {"0", ControllerQuery{Any, 0}, Fault::None},
    {"127", ControllerQuery{Any, 127}, Fault::None},
    {"  074 ", ControllerQuery{Any, 74}, Fault::None},
    {"cc74", ControllerQuery{Any, 74}, Fault::None},
    {"CC 074", ControllerQuery{Any, 74}, Fault::None},
    {"controller 7", ControllerQuery{Any, 7}, Fault::None},
    {"ch 2 cc 74", ControllerQuery{2, 74}, Fault::None},
    {"CH02 CC074", ControllerQuery{2, 74}, Fault::None},
    {"cc74 ch2", ControllerQuery{2, 74}, Fault::None},
    {"2/74", ControllerQuery{2, 74}, Fault::None},
    {"16:0", ControllerQuery{16, 0}, Fault::None},
    {"2 74", ControllerQuery{2, 74}, Fault::None},
    {"ch 2, 74", ControllerQuery{2, 74}, Fault::None},
    {"74 ch 2", ControllerQuery{2, 74}, Fault::None},
    {"cc 74 2", ControllerQuery{2, 74}, Fault::None},
    {"", std::nullopt, Fault::Empty},
    {"  / ", std::nullopt, Fault::Empty},
    {"128", std::nullopt, Fault::ControllerOutOfRange},
    {"ch 1 cc 200", std::nullopt, Fault::ControllerOutOfRange},
    {"ch 0 cc 7", std::nullopt, Fault::ChannelOutOfRange},
    {"17/7", std::nullopt, Fault::ChannelOutOfRange},
    {"1000", std::nullopt, Fault::NotUnderstood},
    {"cc", std::nullopt, Fault::NotUnderstood},
    {"ch 2", std::nullopt, Fault::NotUnderstood},
    {"abc", std::nullopt, Fault::NotUnderstood},
    {"cc 7 cc 8", std::nullopt, Fault::NotUnderstood},
    {"1 2 3", std::nullopt, Fault::NotUnderstood},
    {"-5", std::nullopt, Fault::NotUnderstood},
    {"7.5", std::nullopt, Fault::NotUnderstood},
    {"note 60", std::nullopt, Fault::NotUnderstood},
};

class ControllerQueryTable : public testing::TestWithParam<QueryCase> {};

TEST_P(ControllerQueryTable, NamesTheControllerAndChannelOrSaysWhyNot)
{
    const QueryCase& c = GetParam();
    Fault fault = Fault::None;
    const std::optional<ControllerQuery> query = ControllerQuery::parse(c.text, fault);
    EXPECT_EQ(query.has_value(), c.query.has_value());
    if (query && c.query) {
        EXPECT_EQ(query->channel, c.query->channel);
        EXPECT_EQ(query->controller, c.query->controller);
    }
    EXPECT_EQ(fault, c.fault);
}

INSTANTIATE_TEST_SUITE_P(Texts, ControllerQueryTable, testing::ValuesIn(queryCases));

TEST(TypedNumber, DigitsTypedTogetherMakeOneControllerNumberUpTo127)
{
    struct Key {
        int digit;
        long ms;
        int number;
    };
    const std::vector<std::pair<std::string, std::vector<Key>>> sequences{
        {"7 then 4 is 74", {{7, 1000, 7}, {4, 1300, 74}}},
        {"a pause starts a new number", {{7, 1000, 7}, {4, 2001, 4}}},
        {"a digit just within the pause continues", {{1, 0, 1}, {2, 1000, 12}}},
        {"1, 2, 8: 128 would pass 127, so 8 starts anew", {{1, 0, 1}, {2, 10, 12}, {8, 20, 8}}},
        {"127 is still one number", {{1, 0, 1}, {2, 10, 12}, {7, 20, 127}}},
        {"a fourth digit starts anew", {{1, 0, 1}, {2, 10, 12}, {7, 20, 127}, {5, 30, 5}}},
        {"leading zeros", {{0, 0, 0}, {0, 5, 0}, {7, 10, 7}}},
    };
    for (const auto& [name, keys] : sequences) {
        TypedNumber typed;
        std::vector<int> numbers;
        std::vector<int> expected;
        for (const Key& key : keys) {
            numbers.push_back(typed.type(key.digit, key.ms));
            expected.push_back(key.number);
        }
        EXPECT_EQ(numbers, expected) << name;
    }
}

} // namespace
} // namespace rondel
