#pragma once
// The menu's codec switches follow what the build can carry: the "Enabled" item of a codec
// without an encoder and a decoder shows that the codec is not available and cannot be
// switched on, whatever its setting says.
//
// Threads: the UI module's thread only, on the loaded tree.
class CQspMenu2;

// Every item under root bound to the "Enabled" setting of a codec the build does not carry
// (compared ignoring case) loses its binding and its choices and shows the text of
// "ui_messages:MenuCodecNotAvailable" instead. The setting itself is left as it is. Nothing
// without a root.
void QspMarkCodecsNotCarried(CQspMenu2* root);
