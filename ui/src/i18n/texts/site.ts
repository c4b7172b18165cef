// The product site's host name and the support address, as the texts name them.
export const SITE_HOST = 'velmora.app';
export const SUPPORT_EMAIL = 'support@velmora.app';
