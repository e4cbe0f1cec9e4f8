// ui.h - headless model of the dialog and control classes.
//
// A dialog is plain code over these models: ids, text, enabled and visible
// states, focus order, selections, check states and values, so that a test can
// open a dialog, act as a user would and read the result.
#pragma once
