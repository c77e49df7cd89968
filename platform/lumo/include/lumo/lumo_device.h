#ifndef LUMO_LUMO_DEVICE_H
#define LUMO_LUMO_DEVICE_H

#include <stdint.h>

/* Device-management calls of the accelerator. Every call returns 0 on success and
 * one of the error numbers below otherwise. Buffers hold little-endian 32-bit words. */

#define LUMO_OK 0
#define LUMO_ERR_INVALID_PARAM 1 /* null pointer, wrong record size or content */
#define LUMO_ERR_NO_DEVICE 2     /* the device id is not listed */
#define LUMO_ERR_NOT_SUPPORTED 3 /* unknown main or sub-command */
#define LUMO_ERR_STATE 4         /* the device state could not be read or written */
#define LUMO_ERR_NOT_RUNNING 5   /* stop of a bandwidth monitoring that does not run */

/* Main commands. */
#define LUMO_MAIN_UNIT_USAGE 0  /* sub 1 vdec, 2 vrs, 3 venc: one 32-bit usage value */
#define LUMO_MAIN_MEMORY_TYPE 9 /* sub 0: one 32-bit memory-type word */
#define LUMO_MAIN_NPU_USAGE 11  /* sub 0: one usage byte per NPU core */
#define LUMO_MAIN_QOS 13        /* bandwidth QoS records, selected by the sub-command */

/* Sub-commands of LUMO_MAIN_QOS; for reading, bits 8 to 31 carry the partition or master id. */
#define LUMO_QOS_PARTITION 0 /* 48 bytes: mpamId, bwHigh, bwLow, hardlimit, zeros */
#define LUMO_QOS_MASTER 1    /* 80 bytes: masterId, mpamId, priority, ... */
#define LUMO_QOS_MONITOR 2   /* 104 bytes: 1, 2, n, 0, value, n ids (all zero: stop) */
#define LUMO_QOS_GLOBAL 3    /* 48 bytes: enable word */

#define LUMO_QOS_PARTITION_SIZE 48U
#define LUMO_QOS_MASTER_SIZE 80U
#define LUMO_QOS_MONITOR_SIZE 104U
#define LUMO_QOS_GLOBAL_SIZE 48U
#define LUMO_QOS_MONITOR_MAX_IDS 24U
/* bwHigh of a partition that was never set. */
#define LUMO_QOS_UNSET_BW_HIGH 101U

#ifdef __cplusplus
extern "C" {
#endif

/* Number of devices. */
int lumo_get_device_count(int32_t* count);
/* Fills ids[0 .. min(count, devices) - 1] with the device ids. */
int lumo_list_device(int32_t* ids, int32_t count);
/* Reads a record: *size holds the room of the buffer on entry, the bytes returned on return. */
int lumo_get_device_info(uint32_t deviceId, int32_t mainCmd, int32_t subCmd, void* buffer, uint32_t* size);
/* Sends a record of size bytes. */
int lumo_set_device_info(uint32_t deviceId, int32_t mainCmd, int32_t subCmd, const void* buffer,
                         uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
