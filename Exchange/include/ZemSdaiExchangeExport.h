#pragma once
// Symbol visibility of the exchange library: it is compiled with hidden visibility, and only declarations marked
// ZEM_EXCHANGE_EXPORT leave the shared library (each public function and each out-of-line public member, never a
// whole class), so its readers' and writer's internals stay inside it.

#define ZEM_EXCHANGE_EXPORT __attribute__((visibility("default")))
