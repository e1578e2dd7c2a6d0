// The LZMA symbol decoder: literals and matches, from the range decoder into the window.

#pragma once

#include "xz/lzma2_state.h"

/// Forgets all that was learnt, and resets the range decoder. Keeps lc, lp and pb.
void lzma_model_reset(lzma2_state& decoder);

/// Decodes until the window reaches its `stop` or the source passes its `source_limit`; a symbol
/// once begun is finished. Returns false for a distance outside the window or the dictionary.
[[nodiscard]] bool lzma_decode_symbols(lzma2_state& decoder);
