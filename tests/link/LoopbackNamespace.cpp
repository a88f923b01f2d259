#include "tests/link/LoopbackNamespace.h"

#include <net/if.h>

#include <cstring>

namespace rondel::test {

std::string loopbackOnlyFault()
{
    // if_nameindex asks the kernel for this namespace's interfaces (sysfs may show another's).
    struct if_nameindex* interfaces = if_nameindex();
    if (interfaces == nullptr)
        return "the network interfaces cannot be listed";
    std::string others;
    bool loopback = false;
    for (const struct if_nameindex* i = interfaces; i->if_index != 0; ++i) {
        if (std::strcmp(i->if_name, "lo") == 0)
            loopback = true;
        else
            others += (others.empty() ? "" : ", ") + std::string(i->if_name);
    }
    if_freenameindex(interfaces);
    if (!others.empty())
        return "this network namespace has interfaces besides lo (" + others +
               "): Link must only be switched on in a namespace of the loopback alone "
               "(tests/link/in-loopback-namespace)";
    if (!loopback)
        return "this network namespace has no loopback interface";
    return {};
}

} // namespace rondel::test
