// The persona service's entry (PersonaServiceEntry): the system's persona code adds and configures
// one service per persona; a person may neither add nor remove one through the profile manager.
#pragma once

#include "Service.h"

namespace Korvex::Cfg {

// Steps of PersonaServiceEntry; never throws.
HRESULT PersonaService(const EntryArgs &args);

// The persona values are usable: no error slot, no null text, a persona property in its own type.
HRESULT CheckPersonaValues(ULONG count, const SPropValue *values);

}  // namespace Korvex::Cfg
