#include "app/RondelApp.h"

wxIMPLEMENT_APP(rondel::RondelApp);
