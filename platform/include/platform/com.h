// Apartment start-up and shut-down. Nothing on Linux needs them; the calls stay at the same places so that
// the start-up keeps its order.
#pragma once

namespace platform {

inline long comInitializeApartmentThreaded() { return 0; }
inline long comInitializeMultithreaded() { return 0; }
inline void comUninitialize() {}

}  // namespace platform
