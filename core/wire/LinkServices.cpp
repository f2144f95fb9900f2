/*
 * Gives cancellation and a lost connection the same fixed error text.
 */
#include "core/wire/LinkServices.h"

namespace glyphory {

TransferCancelledError::TransferCancelledError()
    : Error("The transfer was cancelled or the link closed.")
{ }

} // namespace glyphory
