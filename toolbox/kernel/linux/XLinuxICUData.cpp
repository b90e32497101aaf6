// Linux back end: ICU's data for a program that links ICU's code from its static archives.
//
// A program that links the shared ICU libraries maps and relocates them and the C++ library at
// start: some two thousand symbol look-ups before main, a third of a short process's start. A
// program may instead take ICU's code from the static archives (ZORN_STATIC_ICU, see the kernel's
// CMakeLists.txt); ICU's data, 30 MB, then still comes from the system's shared data library,
// which holds no code and needs no relocation. This file, linked only into such a program:
// - defines the data entry point that the static code refers to, as a placeholder that is never
//   valid data, so that the linker does not copy the data into the program;
// - before any other initialiser of the program, loads the shared data library and hands its
//   data to ICU (udata_setCommonData), which then never reads the placeholder.
// Without the data library ICU looks for its data files as it always does, and fails cleanly
// where there are none (the international settings then cannot be made).
#include <unicode/udata.h>
#include <unicode/utypes.h>
#include <unicode/uvernum.h>

#include <dlfcn.h>

#define ZORN_ICU_TEXT(x) #x
#define ZORN_ICU_NAME(x) ZORN_ICU_TEXT(x)

// The placeholder: zeros, which ICU's header check refuses.
extern "C" const unsigned char U_ICUDATA_ENTRY_POINT[64] = {};

namespace
{

[[gnu::constructor(101)]] void LoadICUData()
{
    void* library = ::dlopen("libicudata.so." ZORN_ICU_NAME(U_ICU_VERSION_MAJOR_NUM), RTLD_NOW | RTLD_LOCAL);
    const void* data = library != nullptr ? ::dlsym(library, ZORN_ICU_NAME(U_ICUDATA_ENTRY_POINT)) : nullptr;
    if (data != nullptr)
    {
        UErrorCode status = U_ZERO_ERROR;
        udata_setCommonData(data, &status);
    }
    // The library stays loaded: ICU reads from it for the life of the process.
}

} // namespace
