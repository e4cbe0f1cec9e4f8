// kmv_main.cpp - the add-in's entry points and the run driver.
#include "engine/kmv_main.h"

extern "C" int m_version(int version)
{
    return (version >= 2100 && version <= 2199) ? version : 2100;
}
