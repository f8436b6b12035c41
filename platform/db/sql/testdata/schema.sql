/* The tables the shipped templates and the login and trigger statements use,
   written in the stored-SQL dialect (GUID literals, TRUE/FALSE), with a few
   rows. Item 123 is the one the "Item" template reads. */
CREATE TABLE mastercat (Mcatid INTEGER PRIMARY KEY, McDescription VARCHAR(60), McSortOrder INTEGER);
CREATE TABLE category (Category INTEGER PRIMARY KEY, Description VARCHAR(60), MasterCat INTEGER);
CREATE TABLE hetype (Type INTEGER PRIMARY KEY, Description VARCHAR(60), Category INTEGER);
CREATE TABLE Item (
  Itemref INTEGER PRIMARY KEY AUTOINCREMENT,
  Barcode VARCHAR(30),
  Type INTEGER,
  SerialNo VARCHAR(30),
  Notes TEXT);
CREATE TABLE MobileDevices (
  Idx INTEGER PRIMARY KEY AUTOINCREMENT,
  xUserID INTEGER,
  DeviceID VARCHAR(100),
  NotificationToken VARCHAR(255));
CREATE TABLE Company (
  CompanyCounter INTEGER PRIMARY KEY AUTOINCREMENT,
  CompanyName VARCHAR(60),
  Address1 VARCHAR(60), Address2 VARCHAR(60), Address3 VARCHAR(60),
  Town VARCHAR(40), County VARCHAR(40), PostCode VARCHAR(12), Country VARCHAR(40),
  MainTelephone VARCHAR(30), MainFax VARCHAR(30),
  InvAdd1 VARCHAR(60), InvAdd2 VARCHAR(60), InvAdd3 VARCHAR(60),
  Invtown VARCHAR(40), Invcounty VARCHAR(40), InvPostcode VARCHAR(12), InvCountry VARCHAR(40),
  DelAdd1 VARCHAR(60), DelAdd2 VARCHAR(60), DelAdd3 VARCHAR(60),
  DelTown VARCHAR(40), DelPostCode VARCHAR(12), DelCounty VARCHAR(40), Delcountry VARCHAR(40),
  RegAdd1 VARCHAR(60), RegAdd2 VARCHAR(60), RegAdd3 VARCHAR(60),
  RegTown VARCHAR(40), RegCounty VARCHAR(40), RegpostCode VARCHAR(12), RegCountry VARCHAR(40),
  RegNumber VARCHAR(20), EmailAddress VARCHAR(100), URL VARCHAR(100),
  AccountsTelephone VARCHAR(30), RegOfficeTelephone VARCHAR(30),
  AccountsFax VARCHAR(30), RegOfficeFax VARCHAR(30), Cellular VARCHAR(30));
CREATE TABLE Name2 (
  NameCounter INTEGER PRIMARY KEY AUTOINCREMENT,
  Fullname VARCHAR(100), SURNAME VARCHAR(50), FORENAME VARCHAR(50), Nickname VARCHAR(30),
  Address1 VARCHAR(60), Address2 VARCHAR(60), Address3 VARCHAR(60),
  Town VARCHAR(40), County VARCHAR(40), Country VARCHAR(40), Postcode VARCHAR(12),
  Telephone VARCHAR(30), Facsimile VARCHAR(30), Mobile VARCHAR(30), EMAIL VARCHAR(100));
CREATE TABLE CONTACTS (
  ContactsCounter INTEGER PRIMARY KEY,
  Company INTEGER, Person INTEGER, Recordtype VARCHAR(20),
  TelephoneNumber VARCHAR(30), Position VARCHAR(40), Email VARCHAR(100),
  MainContact BOOLEAN, MobileNumber VARCHAR(30));
CREATE TABLE Users (
  UserName VARCHAR(30), Password VARCHAR(100), APIKey GUID,
  ServerLoginID VARCHAR(30), ServerLoginPassword GUID);
CREATE TABLE QBE (IDX INTEGER PRIMARY KEY, APIKey GUID, QBESQL TEXT, Callback GUID);
CREATE TABLE Trigger_logs (
  Idx INTEGER PRIMARY KEY, APIKey GUID, Record_ID INTEGER,
  Posted BOOLEAN NOT NULL DEFAULT FALSE);

INSERT INTO mastercat VALUES (1, 'Access', 2), (2, 'Staging', 1);
INSERT INTO category VALUES (10, 'Scaffold towers', 1);
INSERT INTO hetype VALUES (100, 'Tower 5m', 10);
INSERT INTO Item (Itemref, Barcode, Type, SerialNo, Notes) VALUES
  (123, 'BC-123', 100, 'SN-1', 'checked'),
  (124, 'BC-124', 100, 'SN-2', NULL),
  (125, 'BC-125', 100, 'SN-3', 'it''s; bent');
INSERT INTO MobileDevices (xUserID, DeviceID, NotificationToken) VALUES (7, 'dev-1', 'tok-1');
INSERT INTO Company (CompanyName, MainTelephone, EmailAddress) VALUES
  ('Acme Hire', '01 100', 'hire@acme.example'),
  ('O''Neil Plant', '01 200', 'info@oneil.example'),
  ('Brook Lifts', '01 300', NULL);
INSERT INTO Name2 (Fullname, SURNAME, FORENAME, Telephone, Mobile, EMAIL) VALUES
  ('Ann Smith', 'Smith', 'Ann', '02 1', '07 1', 'ann@acme.example'),
  ('Bob Jones', 'Jones', 'Bob', '02 2', '07 2', 'bob@acme.example');
INSERT INTO CONTACTS VALUES
  (1, 1, 1, 'ctAddress', '03 1', 'Buyer', 'ann@work.example', TRUE, '07 9'),
  (2, 1, 2, 'ctOther', '03 2', 'Driver', 'bob@work.example', FALSE, NULL),
  (3, 2, 2, 'ctAddress', '03 3', 'Owner', 'bob@oneil.example', FALSE, NULL);
INSERT INTO Users VALUES
  ('demo', 'scrambled', GUID'{6f9619ff-8b86-d011-b42d-00c04fc964ff}', 'qzapi',
   GUID'{A1B2C3D4-0001-0002-0003-000000000001}');
INSERT INTO QBE VALUES
  (1, GUID'{6F9619FF-8B86-D011-B42D-00C04FC964FF}', 'SELECT * FROM Item', NULL);
INSERT INTO Trigger_logs (APIKey, Record_ID) VALUES (GUID'{6F9619FF-8B86-D011-B42D-00C04FC964FF}', 123);
