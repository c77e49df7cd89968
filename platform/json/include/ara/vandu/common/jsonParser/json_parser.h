#ifndef ARA_VANDU_COMMON_JSONPARSER_JSON_PARSER_H
#define ARA_VANDU_COMMON_JSONPARSER_JSON_PARSER_H

#include "ara/vandu/common/jsonParser/document.h"
#include "ara/vandu/common/jsonParser/json_writer.h"

#endif
