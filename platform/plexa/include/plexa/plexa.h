#ifndef PLEXA_PLEXA_H
#define PLEXA_PLEXA_H

#include "plexa/jov_base.h"
#include "plexa/jov_dnn.h"
#include "plexa/jov_venc.h"
#include "plexa/jov_yaml_node.h"
#include "plexa/plexa_log.h"

#endif
