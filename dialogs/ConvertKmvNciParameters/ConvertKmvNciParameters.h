// ConvertKmvNciParameters.h - the command that converts the NCI parameter codes
// of post files.
#pragma once

// Runs the conversion dialog; returns when it closes.
void run_convert_nci_parameters();
