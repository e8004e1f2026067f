// mmsystem.h of winsim: the winmm waveOut subset, with the real platform's values.
#pragma once
#include <windows.h>

// Declares the types, constants and functions with which a program plays sound through waveOut. A
// device is opened with a WAVEFORMATEX, and blocks of samples described by WAVEHDR are prepared,
// written, and unprepared once they are done. Calls report through an MMRESULT, where 0 is
// success, and a callback given at opening hears of progress through the WOM_ messages.
typedef UINT MMRESULT;
typedef UINT MMVERSION;
typedef struct HWAVEOUT__* HWAVEOUT;
typedef HWAVEOUT* LPHWAVEOUT;

#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR 1
#define MMSYSERR_BADDEVICEID 2
#define MMSYSERR_NOTENABLED 3
#define MMSYSERR_ALLOCATED 4
#define MMSYSERR_INVALHANDLE 5
#define MMSYSERR_NODRIVER 6
#define MMSYSERR_NOMEM 7
#define MMSYSERR_NOTSUPPORTED 8
#define MMSYSERR_BADERRNUM 9
#define MMSYSERR_INVALFLAG 10
#define MMSYSERR_INVALPARAM 11
#define WAVERR_BADFORMAT 32
#define WAVERR_STILLPLAYING 33
#define WAVERR_UNPREPARED 34
#define WAVERR_SYNC 35

#define MAXPNAMELEN 32
#define MAXERRORLENGTH 256
#define WAVE_MAPPER ((UINT)-1)
#define WAVE_FORMAT_PCM 1
// Shares the flags argument of waveOutOpen with the CALLBACK_ values; the bits do not overlap, so
// they can be combined.
#define WAVE_FORMAT_QUERY 0x0001
#define CALLBACK_NULL 0x00000000
#define CALLBACK_FUNCTION 0x00030000

#define WOM_OPEN 0x3BB
#define WOM_CLOSE 0x3BC
#define WOM_DONE 0x3BD

#define WHDR_DONE 0x00000001
#define WHDR_PREPARED 0x00000002
#define WHDR_BEGINLOOP 0x00000004
#define WHDR_ENDLOOP 0x00000008
#define WHDR_INQUEUE 0x00000010

#pragma pack(push, 1)
// Packed to 18 bytes; natural alignment would pad it to 20 and break code that relies on the
// platform's size.
typedef struct tWAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
} WAVEFORMATEX, *LPWAVEFORMATEX;
#pragma pack(pop)
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;

// Outside the packing, so its size follows the pointer width: 32 bytes with 32-bit pointers, 48
// with 64-bit ones.
typedef struct wavehdr_tag {
  LPSTR lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  struct wavehdr_tag* lpNext;
  DWORD_PTR reserved;
} WAVEHDR, *LPWAVEHDR;

typedef struct tagWAVEOUTCAPSA {
  WORD wMid;
  WORD wPid;
  MMVERSION vDriverVersion;
  CHAR szPname[MAXPNAMELEN];
  DWORD dwFormats;
  WORD wChannels;
  WORD wReserved1;
  DWORD dwSupport;
} WAVEOUTCAPSA, *LPWAVEOUTCAPSA;

#define WAVECAPS_VOLUME 0x0004
#define WAVECAPS_LRVOLUME 0x0008

typedef void(CALLBACK* LPWAVECALLBACK)(HWAVEOUT device, UINT message, DWORD_PTR instance,
                                       DWORD_PTR param1, DWORD_PTR param2);

WINSIM_API UINT WINAPI waveOutGetNumDevs(void);
// deviceId is pointer-sized here but a UINT in waveOutOpen. In a 64-bit build WAVE_MAPPER arrives
// as 0xFFFFFFFF, not as all ones.
WINSIM_API MMRESULT WINAPI waveOutGetDevCapsA(UINT_PTR deviceId, LPWAVEOUTCAPSA caps, UINT size);
WINSIM_API MMRESULT WINAPI waveOutGetErrorTextA(MMRESULT error, LPSTR text, UINT size);
WINSIM_API MMRESULT WINAPI waveOutOpen(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format,
                                       DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
WINSIM_API MMRESULT WINAPI waveOutClose(HWAVEOUT device);
WINSIM_API MMRESULT WINAPI waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size);
WINSIM_API MMRESULT WINAPI waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size);
WINSIM_API MMRESULT WINAPI waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size);
WINSIM_API MMRESULT WINAPI waveOutReset(HWAVEOUT device);
WINSIM_API MMRESULT WINAPI waveOutPause(HWAVEOUT device);
WINSIM_API MMRESULT WINAPI waveOutRestart(HWAVEOUT device);
WINSIM_API MMRESULT WINAPI waveOutSetVolume(HWAVEOUT device, DWORD volume);
WINSIM_API MMRESULT WINAPI waveOutGetVolume(HWAVEOUT device, LPDWORD volume);
