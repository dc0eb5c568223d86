// Prototypes of faster ways to the same bytes, measured beside the code they
// would replace before any of it moves into the core.
#ifndef QEL_BENCH_PROTO_VERIFY_STREAM_H
#define QEL_BENCH_PROTO_VERIFY_STREAM_H

#include <cstddef>
#include <string_view>

#include "qel/format.h"

namespace qel::proto {

// The same answer as qel::verify_formatting, without copies of the texts.
Verification verify_formatting_streaming(std::string_view source, std::string_view output,
                                         const FormatOptions& options);

}  // namespace qel::proto

#endif  // QEL_BENCH_PROTO_VERIFY_STREAM_H
