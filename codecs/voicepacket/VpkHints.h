#pragma once
// Process-wide encoder hints: read before every packet, set from any thread.
struct VpkHintValues {
    int celpSearchSize;
    int gsmLtpCut;
};

// Both values as one consistent pair, never half of one setting and half of another.
VpkHintValues VpkCurrentHints();
void VpkSetHints(int celpSearchSize, int gsmLtpCut);
void VpkSetCelpSearchSize(int celpSearchSize);
