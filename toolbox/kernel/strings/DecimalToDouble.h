// DecimalToDouble: the double nearest to a decimal number given as its digits (at most 19, so
// that they fit 64 bits exactly) and a power of ten, rounded to nearest with ties to even, as
// strtod and std::from_chars round it. Readers of number texts (the JSON importer) gather the
// digits in their own scan and call it instead of handing the text to a second parser.
//
// Choices and limits:
// - Digits up to 2^53 with a power within +-22 take one exact product or quotient (one
//   rounding). Any other case takes the Eisel-Lemire method: the digits times a 128-bit
//   truncation of 5^power (kept in a table of 651 pairs for powers -342 to 308), which decides the
//   rounding in all but rare cases near a tie with a power far from 0; there it answers false and
//   the caller falls back to a full parser.
// - Powers below -342 give a zero, above 308 an infinity (with the sign); results below the
//   smallest normal are subnormals, rounded the same way.
#pragma once

#include <cstdint>

namespace zorn
{

// True with the double in outValue; false, outValue unchanged, when the caller must parse the
// text another way.
bool DecimalToDouble(uint64_t inDigits, int32_t inPower, bool inNegative, double& outValue);

} // namespace zorn
