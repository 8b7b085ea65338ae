/*
 * Default stage handlers: each ignores its argument, reports the stage finished and returns 0.
 */
#include "Lb/LbUtils/CLbLifeTime.h"

CLbLifeTime::CLbLifeTime() : m_pRegisterList(nullptr) {}
CLbLifeTime::~CLbLifeTime() = default;

int32_t CLbLifeTime::Init(uint32_t) {
    LbLifeTimeStageFinished();
    return 0;
}

int32_t CLbLifeTime::Done(uint32_t) {
    LbLifeTimeStageFinished();
    return 0;
}

int32_t CLbLifeTime::Custom(uint32_t) {
    LbLifeTimeStageFinished();
    return 0;
}
