#ifndef BUFPOOL_BUF_POOL_H
#define BUFPOOL_BUF_POOL_H

#include <stdint.h>

/* Buffer-pool calls of the accelerator. Both return 0 on success. */

#define BUFPOOL_OK 0
#define BUFPOOL_ERR_INVALID_PARAM 1 /* null pointer or wrong size */
#define BUFPOOL_ERR_STATE 2         /* the simulated pool could not be read or written */

/* Size of one time-out record written by bufPoolGetInfo. */
#define BUFPOOL_TIMEOUT_RECORD_SIZE 224U
/* Size of the time-out configuration: four 32-bit words (enable 0 or 1, then three values). */
#define BUFPOOL_TIMEOUT_CONFIG_SIZE 16U

#ifdef __cplusplus
extern "C" {
#endif

/* Configures the time-out recording of the pool of the device. */
int bufPoolCfg(uint32_t devId, const void* config, uint32_t size);
/* Copies the time-out records (back to back) into output; *outputLen holds the
 * room on entry and the bytes written on return. input and inputLen are unused. */
int bufPoolGetInfo(uint32_t devId, const void* input, uint32_t inputLen, void* output, uint32_t* outputLen);

#ifdef __cplusplus
}
#endif

#endif
