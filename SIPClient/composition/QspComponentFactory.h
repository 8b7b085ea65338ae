#pragma once
// The makers of the program's nine components, in the order the application module creates
// them (CQspSIPClientModule::EQspComponent).
#include "SIPClient/app/CQspSIPClientModule.h"

const CQspSIPClientModule::PFNQspCreateComponent* QspGetComponentFactory();
