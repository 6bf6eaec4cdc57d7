// Guarded memory blocks: DOS memory blocks with a head signature in the
// owner-name field of their memory control block and a tail signature in
// the paragraph after the caller's bytes.
#pragma once

#include <cstdint>

uint32_t mem_available();
uint8_t* mem_alloc(uint32_t size);
uint8_t* mem_alloc_zeroed(uint32_t size);
uint16_t mem_resize(uint8_t** holder, uint32_t size);
uint16_t mem_free(uint8_t* block);
uint16_t mem_check(const uint8_t* block, uint32_t size);
uint32_t mem_size(const uint8_t* block);
