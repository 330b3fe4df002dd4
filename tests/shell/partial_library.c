/* SPDX-License-Identifier: Apache-2.0 */
/* A handler library that offers only the feature switch: every other command's handler is
 * missing, as in a library of another version. */
unsigned config_ldap_enable_fm(void* context) {
  (void)context;
  return 0;
}
