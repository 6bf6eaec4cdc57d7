// File times in the browser host.
//
// The host's time_t has 32 bits here, which ends in 2038, and DOS stamps
// run to 2107; the browser's own time zone has summer-time gaps in which
// a stamp would not come back as it was set. So the browser host counts
// a file's time in two-second steps from 1980-01-01 00:00:00, the DOS
// stamp's own grain and range (every stamp fits, to 2107-12-31
// 23:59:58), with the stamp's fields taken as they are, in no zone. The
// worker puts the dropped files' times on the same scale, and reads a
// restored file's time back from it (web/worker.js: hostTime, dosStamp).
mergeInto(LibraryManager.library, {
  $hostTimeScale: {
    epoch: Date.UTC(1980, 0, 1, 0, 0, 0, 0),
    fromFields: function(ms) { return Math.floor((ms - hostTimeScale.epoch) / 2000); },
    toFields: function(steps) { return new Date(hostTimeScale.epoch + steps * 2000); },
  },

  _mktime_js__deps: ['$hostTimeScale', '$fillHostTm'],
  _mktime_js__sig: 'ii',
  _mktime_js: function(tmPtr) {
    var ms = Date.UTC({{{ makeGetValue('tmPtr', C_STRUCTS.tm.tm_year, 'i32') }}} + 1900,
                      {{{ makeGetValue('tmPtr', C_STRUCTS.tm.tm_mon, 'i32') }}},
                      {{{ makeGetValue('tmPtr', C_STRUCTS.tm.tm_mday, 'i32') }}},
                      {{{ makeGetValue('tmPtr', C_STRUCTS.tm.tm_hour, 'i32') }}},
                      {{{ makeGetValue('tmPtr', C_STRUCTS.tm.tm_min, 'i32') }}},
                      {{{ makeGetValue('tmPtr', C_STRUCTS.tm.tm_sec, 'i32') }}},
                      0);
    var steps = hostTimeScale.fromFields(ms);
    fillHostTm(hostTimeScale.toFields(steps), tmPtr);
    return steps;
  },

  _localtime_js__deps: ['$hostTimeScale', '$fillHostTm'],
  _localtime_js__sig: 'iii',
  _localtime_js: function(time, tmPtr) {
    fillHostTm(hostTimeScale.toFields({{{ makeGetValue('time', 0, 'i32') }}}), tmPtr);
  },

  $fillHostTm: function(date, tmPtr) {
    {{{ makeSetValue('tmPtr', C_STRUCTS.tm.tm_sec, 'date.getUTCSeconds()', 'i32') }}};
    {{{ makeSetValue('tmPtr', C_STRUCTS.tm.tm_min, 'date.getUTCMinutes()', 'i32') }}};
    {{{ makeSetValue('tmPtr', C_STRUCTS.tm.tm_hour, 'date.getUTCHours()', 'i32') }}};
    {{{ makeSetValue('tmPtr', C_STRUCTS.tm.tm_mday, 'date.getUTCDate()', 'i32') }}};
    {{{ makeSetValue('tmPtr', C_STRUCTS.tm.tm_mon, 'date.getUTCMonth()', 'i32') }}};
    {{{ makeSetValue('tmPtr', C_STRUCTS.tm.tm_year, 'date.getUTCFullYear()-1900', 'i32') }}};
    {{{ makeSetValue('tmPtr', C_STRUCTS.tm.tm_wday, 'date.getUTCDay()', 'i32') }}};
    var start = Date.UTC(date.getUTCFullYear(), 0, 1, 0, 0, 0, 0);
    var yday = ((date.getTime() - start) / (1000 * 60 * 60 * 24))|0;
    {{{ makeSetValue('tmPtr', C_STRUCTS.tm.tm_yday, 'yday', 'i32') }}};
    {{{ makeSetValue('tmPtr', C_STRUCTS.tm.tm_gmtoff, '0', 'i32') }}};
    {{{ makeSetValue('tmPtr', C_STRUCTS.tm.tm_isdst, '0', 'i32') }}};
  },

  // futimens with UTIME_OMIT for the access time: Emscripten's own call
  // reads the omit mark as a time and keeps the later of the two, which
  // beats any modification time below a second. Here the marks mean what
  // they say (a file keeps one time, its modification time).
  //
  // A file given a time of the program's own is marked: the program dates
  // a restored file once it is finished, so the page's worker takes one
  // dated and not written since for one the program finished (its writes
  // clear the mark: web/worker.js, keepFilesAsBytes).
  __syscall_utimensat__deps: ['$SYSCALLS', '$FS'],
  __syscall_utimensat__sig: 'iiiii',
  __syscall_utimensat: function(dirfd, path, times, flags) {
    try {
      path = SYSCALLS.calculateAt(dirfd, SYSCALLS.getStr(path), true);
      var utimeNow = 0x3fffffff;
      var utimeOmit = 0x3ffffffe;
      var mtime = Date.now();
      if (times) {
        var at = times + {{{ C_STRUCTS.timespec.__size__ }}};
        var seconds = {{{ makeGetValue('at', C_STRUCTS.timespec.tv_sec, 'i32') }}};
        var nanoseconds = {{{ makeGetValue('at', C_STRUCTS.timespec.tv_nsec, 'i32') }}};
        if (nanoseconds === utimeOmit) return 0;
        if (nanoseconds !== utimeNow) mtime = seconds * 1000 + nanoseconds / 1000000;
      }
      var node = FS.lookupPath(path, { follow: true }).node;
      node.node_ops.setattr(node, { timestamp: mtime });
      node.stampedByProgram = true;
      return 0;
    } catch (e) {
      if (typeof FS == 'undefined' || !(e instanceof FS.ErrnoError)) throw e;
      return -e.errno;
    }
  },
});
