// KmvMCEdit.h - the misc-value editor's number boxes: the host's integer and
// real edit controls, except that a right click does nothing while the host runs
// inside SolidWorks.
#pragma once

#include "ui/ui.h"

class KmvMCInt : public ui::MCInt {
public:
    explicit KmvMCInt(int id) : ui::MCInt(id) {}
    void OnRButtonDown() override;
};

class KmvMCReal : public ui::MCReal {
public:
    explicit KmvMCReal(int id) : ui::MCReal(id) {}
    void OnRButtonDown() override;
};
