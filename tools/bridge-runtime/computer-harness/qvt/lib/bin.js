#!/usr/bin/env node
// Stand-in of the runtime's tool server entry; it only names itself.
'use strict';
process.stdout.write('qvt stand-in\n');
