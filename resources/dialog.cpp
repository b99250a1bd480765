// dialog.cpp - placeholder: the dialog template.
#include "resources/resources.h"

const platform::DialogTemplate tarnwickDialogs[] = {{"", 0, 0, 0, 0, 0, "", 8, "", nullptr, 0}};
const std::size_t tarnwickDialogCount = 0;
