// The first form of the check before writing, kept as the reference the
// core's streaming check is compared with.
#ifndef QEL_TESTS_REFERENCE_VERIFY_H
#define QEL_TESTS_REFERENCE_VERIFY_H

#include <string_view>

#include "qel/format.h"

namespace qel::test {

Verification reference_verify_formatting(std::string_view source, std::string_view output,
                                         const FormatOptions& options);

}  // namespace qel::test

#endif  // QEL_TESTS_REFERENCE_VERIFY_H
