#include "platform/MessageText.h"

#include <cstring>
#include <vector>

namespace zorn::platform
{

namespace
{

bool IsControl(unsigned char inByte)
{
    return inByte < 0x20 || inByte == 0x7f;
}

// One character of a path as a message shows it: where it starts, and the bytes it shows (4 for a
// control byte written "\xNN").
struct Character
{
    size_t fStart;
    size_t fShown;
};

// The characters of inText, first to last: a UTF-8 sequence as one (as many continuation bytes as
// its lead byte asks for, where they follow), any other byte alone.
std::vector<Character> CharactersOf(std::string_view inText)
{
    std::vector<Character> characters;
    for (size_t index = 0; index < inText.size();)
    {
        const auto lead = static_cast<unsigned char>(inText[index]);
        const size_t wanted = lead >= 0xf8 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
        size_t length = 1;
        while (length < wanted && index + length < inText.size() &&
               (static_cast<unsigned char>(inText[index + length]) & 0xc0) == 0x80)
        {
            ++length;
        }
        characters.push_back({index, IsControl(lead) ? 4 : length});
        index += length;
    }
    return characters;
}

} // namespace

std::string OneLine(std::string_view inText)
{
    static const char kHex[] = "0123456789abcdef";
    std::string line;
    line.reserve(inText.size());
    for (const char byte : inText)
    {
        const auto code = static_cast<unsigned char>(byte);
        if (IsControl(code))
        {
            line += "\\x";
            line += kHex[code >> 4];
            line += kHex[code & 0xf];
        }
        else
        {
            line += byte;
        }
    }
    return line;
}

std::string ShownPath(std::string_view inPath)
{
    const std::vector<Character> characters = CharactersOf(inPath);
    size_t shown = 0;
    for (const Character& character : characters)
    {
        shown += character.fShown;
    }
    if (shown <= kMaxShownPath)
    {
        return OneLine(inPath);
    }
    // Whole characters from the start, then from the end, each run within kShownPathEnd bytes: the
    // path shows more than twice that, so the runs stop before they meet.
    size_t first = 0;
    for (size_t used = 0; used + characters[first].fShown <= kShownPathEnd; ++first)
    {
        used += characters[first].fShown;
    }
    size_t last = characters.size();
    for (size_t used = 0; used + characters[last - 1].fShown <= kShownPathEnd; --last)
    {
        used += characters[last - 1].fShown;
    }
    const size_t head = characters[first].fStart;
    const size_t tail = characters[last].fStart;
    return OneLine(inPath.substr(0, head)) + "[..." + std::to_string(tail - head) + " bytes...]" +
           OneLine(inPath.substr(tail));
}

std::string ItemMessage(std::string_view inWhat, std::string_view inPath)
{
    return std::string(inWhat) + ": " + ShownPath(inPath);
}

std::string FailureMessage(std::string_view inWhat, int inErrno, std::string_view inPath)
{
    return std::string(inWhat) + " (" + std::strerror(inErrno) + "): " + ShownPath(inPath);
}

} // namespace zorn::platform
