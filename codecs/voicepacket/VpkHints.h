#pragma once
// Process-wide encoder hints: read before every packet, set from any thread.
int VpkCelpSearchSize();
int VpkGsmLtpCut();
void VpkSetHints(int celpSearchSize, int gsmLtpCut);
void VpkSetCelpSearchSize(int celpSearchSize);
