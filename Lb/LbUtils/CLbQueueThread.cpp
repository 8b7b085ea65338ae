/*
 * Declares that this queue thread runs a message loop for posted work.
 */
#include "Lb/LbUtils/CLbQueueThread.h"

bool CLbQueueThread::RunsMessageLoop() { return true; }
