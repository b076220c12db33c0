// What the processor offers beyond the base instruction set.
#pragma once

// Whether the processor and the system give the 256-bit vector instructions
// (AVX2, with POPCNT and BMI) that the bulk passes over a text can use.
bool ProcessorHasVectors();
