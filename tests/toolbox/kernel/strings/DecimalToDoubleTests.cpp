#include "toolbox/kernel/strings/DecimalToDouble.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

using namespace zorn;

namespace
{

// The double std::from_chars reads for digits x 10^power, and whether it reported a range error
// (from_chars then leaves its value unset: the strtod result stands in).
double Reference(uint64_t inDigits, int32_t inPower, bool inNegative)
{
    std::string text = (inNegative ? "-" : "") + std::to_string(inDigits) + "e" + std::to_string(inPower);
    double value = 0;
    auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (status != std::errc())
    {
        value = std::strtod(text.c_str(), nullptr);
    }
    return value;
}

uint64_t Bits(double inValue)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &inValue, sizeof(bits));
    return bits;
}

// Every answer, when there is one, is bit for bit the correctly rounded double.
void ExpectAsReference(uint64_t inDigits, int32_t inPower, bool inNegative, int& ioFallbacks)
{
    double value = 0;
    if (!DecimalToDouble(inDigits, inPower, inNegative, value))
    {
        ++ioFallbacks;
        return;
    }
    EXPECT_EQ(Bits(value), Bits(Reference(inDigits, inPower, inNegative)))
        << (inNegative ? "-" : "") << inDigits << "e" << inPower;
}

TEST(DecimalToDouble, HardCasesRoundAsTheStandardReaderDoes)
{
    struct Row
    {
        uint64_t fDigits;
        int32_t fPower;
    };
    const Row rows[] = {
        {9007199254740993ULL, 0}, // 2^53 + 1: a tie, to even
        {9007199254740995ULL, 0}, // a tie, up to even
        {18446744073709551615ULL, 0},
        {17976931348623157ULL, 292},  // the largest double
        {17976931348623158ULL, 292},  // rounds down to it
        {17976931348623159ULL, 292},  // overflows
        {22250738585072011ULL, -324}, // just below the smallest normal
        {22250738585072014ULL, -324}, // the smallest normal
        {49406564584124654ULL, -340}, // the smallest subnormal
        {24703282292062327ULL, -340}, // half of it: a tie, to zero
        {24703282292062328ULL, -340}, // above half: up
        {1, -343},
        {1, 309},
        {1, 23},
        {7, -4},
        {65613616999999977ULL, -15}, // a coordinate of the sample documents
        {1, 0},
        {0, 5},
        {123456789012345678ULL, -18},
    };
    int fallbacks = 0;
    for (const Row& row : rows)
    {
        for (bool negative : {false, true})
        {
            ExpectAsReference(row.fDigits, row.fPower, negative, fallbacks);
        }
    }
    EXPECT_EQ(fallbacks, 0);
}

TEST(DecimalToDouble, RandomDigitsAndPowersRoundAsTheStandardReaderDoes)
{
    std::mt19937_64 random(20261212);
    std::uniform_int_distribution<int32_t> powers(-360, 330);
    std::uniform_int_distribution<int> lengths(1, 19);
    int fallbacks = 0;
    constexpr int kCases = 200000;
    for (int i = 0; i < kCases; ++i)
    {
        // Digits of every length, not only long ones.
        uint64_t digits = random();
        int length = lengths(random);
        uint64_t limit = 1;
        for (int d = 0; d < length; ++d)
        {
            limit *= 10;
        }
        digits %= limit;
        ExpectAsReference(digits, powers(random), (i & 1) != 0, fallbacks);
        if (HasFailure())
        {
            return;
        }
    }
    // The method leaves out only rare cases.
    EXPECT_LT(fallbacks, kCases / 1000);
}

TEST(DecimalToDouble, ShortestTextsOfRandomDoublesReadBack)
{
    std::mt19937_64 random(1212);
    int fallbacks = 0;
    for (int i = 0; i < 100000; ++i)
    {
        uint64_t bits = random() & ~(uint64_t{0x7FF} << 52);
        bits |= (random() % 0x7FF) << 52; // any exponent but that of infinities and NaNs
        double value = 0;
        std::memcpy(&value, &bits, sizeof(value));
        char text[64];
        auto [end, status] =
            std::to_chars(text, text + sizeof(text) - 1, value, std::chars_format::scientific);
        ASSERT_EQ(status, std::errc());
        *end = '\0';
        // "-d.ddde-xx" as digits and a power of ten.
        uint64_t digits = 0;
        int32_t fraction = 0;
        bool inFraction = false;
        const char* at = text + (text[0] == '-' ? 1 : 0);
        for (; *at != 'e'; ++at)
        {
            if (*at == '.')
            {
                inFraction = true;
                continue;
            }
            digits = digits * 10 + static_cast<uint64_t>(*at - '0');
            fraction += inFraction ? 1 : 0;
        }
        int32_t power = std::atoi(at + 1) - fraction;
        double read = 0;
        if (!DecimalToDouble(digits, power, text[0] == '-', read))
        {
            ++fallbacks;
            continue;
        }
        ASSERT_EQ(Bits(read), bits) << std::string(text, end);
    }
    EXPECT_EQ(fallbacks, 0);
}

} // namespace
