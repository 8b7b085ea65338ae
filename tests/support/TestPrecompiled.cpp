// The test programs' shared precompiled header is built with this (otherwise empty) program.
