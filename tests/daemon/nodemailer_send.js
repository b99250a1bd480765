// nodemailer_send.js - sends one message with nodemailer, whose transport options come as JSON
// on the command line ({port, secure, requireTLS, user, pass, ca}); prints the server's last
// reply, or the error, and exits 0 or 1. Run by tls_clients_test.py with Debian's nodemailer.
"use strict";
const fs = require("fs");
const nodemailer = require("nodemailer");

const o = JSON.parse(process.argv[2]);
const transport = nodemailer.createTransport({
  host: "127.0.0.1",
  port: o.port,
  secure: !!o.secure,
  requireTLS: !!o.requireTLS,
  auth: o.user ? { user: o.user, pass: o.pass } : undefined,
  tls: { ca: [fs.readFileSync(o.ca)] }, // the daemon's certificate, and nothing else, is trusted
});
transport
  .sendMail({ from: "p@example.org", to: "q@example.net", subject: "nodemailer",
              text: o.text })
  .then((info) => {
    console.log(info.response);
    process.exit(0);
  })
  .catch((e) => {
    console.log(String(e));
    process.exit(1);
  });
