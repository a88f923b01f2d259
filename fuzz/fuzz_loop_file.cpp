// Arbitrary bytes as a loop file: loading must end, stay in bounds and leave a usable buffer.
#include "loop/LoopFile.h"

#include <wx/init.h>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static wxInitializer initializer;
    rondel::DataList<float> buffer;
    wxString error;
    rondel::LoopFile::loadFromMemory(data, size, buffer, error);
    std::vector<float> curve(64);
    for (int mode = 0; mode < 3; ++mode)
        buffer.render(curve, mode);
    return 0;
}
