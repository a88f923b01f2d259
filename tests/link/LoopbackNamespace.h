#pragma once
// loopbackOnlyFault: what stands against switching Ableton Link on in this process: empty when its
// network namespace has no interface but the loopback ("lo"), else the interfaces it has. Link
// sends on every interface it finds, and this machine has one on which nothing may be sent, so
// every test and test peer asks before it switches Link on and fails (or refuses) otherwise.
//
// Threads: any.

#include <string>

namespace rondel::test {

std::string loopbackOnlyFault();

} // namespace rondel::test
