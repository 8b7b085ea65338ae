#include "SIPClient/app/program/IQspProgram.h"

#include <atomic>

namespace {

// Read from every component thread; written at start and end of the program.
std::atomic<IQspProgram*> g_pProgram{nullptr};

}  // namespace

IQspProgram* QspGetProgram() { return g_pProgram.load(); }

void QspSetProgram(IQspProgram* program) { g_pProgram.store(program); }

bool QspIsHeadless() {
    IQspProgram* program = QspGetProgram();
    return program != nullptr && program->IsHeadless();
}
